import type { ReactNode } from "react";

import { joinClassNames } from "./joinClassNames";
import "./field.css";
import "./layout.css";

export interface FieldsetProps {
  legend: ReactNode;
  columns?: 1 | 2 | 3;
  className?: string;
  children?: ReactNode;
}

export function Fieldset({ legend, columns = 2, className, children }: FieldsetProps) {
  return (
    <fieldset className={joinClassNames("ui-fieldset", className)}>
      <legend className="ui-fieldset-legend">{legend}</legend>
      <div className="ui-columns" data-columns={columns}>
        {children}
      </div>
    </fieldset>
  );
}
