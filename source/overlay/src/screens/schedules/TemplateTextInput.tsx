import { useRef, type ChangeEvent, type UIEvent } from "react";

import { joinClassNames, TextInput, type TextInputProps } from "../../ui";

// A tag is "{" letters "}" or "$" letters.
const TAG = /\{[A-Za-z]+\}|\$[A-Za-z]+/g;

export interface TemplateSegment {
  text: string;
  token: boolean;
}

// Plain text and tags in order; the text after the last tag is always there, even when empty.
export function templateSegments(text: string): TemplateSegment[] {
  const segments: TemplateSegment[] = [];
  let at = 0;
  for (const match of text.matchAll(TAG)) {
    if (match.index > at) segments.push({ text: text.slice(at, match.index), token: false });
    segments.push({ text: match[0], token: true });
    at = match.index + match[0].length;
  }
  segments.push({ text: text.slice(at), token: false });
  return segments;
}

export interface TemplateTextInputProps extends Omit<TextInputProps, "value"> {
  value: string;
}

// A text field whose name tags show highlighted in a layer drawn behind its transparent text.
export function TemplateTextInput({ value, className, onChange, onScroll, ...rest }: TemplateTextInputProps) {
  const layer = useRef<HTMLDivElement>(null);
  const followScroll = (field: HTMLInputElement) => {
    if (layer.current) layer.current.scrollLeft = field.scrollLeft;
  };
  return (
    <div className="template-text-input">
      <div ref={layer} className="ui-input template-text-input-overlay" aria-hidden="true">
        {templateSegments(value).map((segment, index) =>
          segment.token ? (
            <span key={index} className="template-text-input-token">
              {segment.text}
            </span>
          ) : (
            <span key={index}>{segment.text}</span>
          ),
        )}
      </div>
      <TextInput
        {...rest}
        value={value}
        className={joinClassNames("template-text-input-field", className)}
        onChange={(event: ChangeEvent<HTMLInputElement>) => {
          onChange?.(event);
          followScroll(event.currentTarget);
        }}
        onScroll={(event: UIEvent<HTMLInputElement>) => {
          onScroll?.(event);
          followScroll(event.currentTarget);
        }}
      />
    </div>
  );
}
