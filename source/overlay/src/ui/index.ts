// The UI kit: components and the behaviour the screens rely on. Pages import the design tokens
// and page-wide rules themselves (./pageStyles).

export { Badge, type BadgeProps, type Tone } from "./Badge";
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Chip, type ChipProps } from "./Chip";
export { CopyableValue, type CopyableValueProps } from "./CopyableValue";
export { Dialog, type DialogProps } from "./Dialog";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { enterKeyNavigation } from "./enterKeyNavigation";
export { Field, FieldCaption, type FieldCaptionProps, type FieldProps } from "./Field";
export { errorAt, fieldError, type FieldError } from "./fieldError";
export { Fieldset, type FieldsetProps } from "./Fieldset";
export { FieldWiringContext, useControlWiring, type FieldWiring } from "./fieldWiring";
export { Icon, iconSet, type IconName, type IconProps } from "./icons";
export { InfoPopover, type InfoPopoverProps } from "./InfoPopover";
export { joinClassNames, type ClassNamePart } from "./joinClassNames";
export { LanguagePicker, pickerLanguage, type LanguagePickerProps } from "./LanguagePicker";
export { ModalLayer, type ModalLayerProps } from "./ModalLayer";
export { focusableElements, modalStack, openModalLayer, type ModalLayerEntry } from "./modalStack";
export { nowTicker } from "./nowTicker";
export { Panel, type PanelProps } from "./Panel";
export { PasswordInput, type PasswordInputProps } from "./PasswordInput";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { Spinner, type SpinnerProps } from "./Spinner";
export { StatusIndicator, type StatusIndicatorProps, type StatusState } from "./StatusIndicator";
export { Switch, type SwitchProps } from "./Switch";
export { TextInput, type ControlSize, type TextInputProps } from "./TextInput";
export { Toolbar, type ToolbarProps } from "./Toolbar";
