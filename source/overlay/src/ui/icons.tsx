import type { SVGProps } from "react";

import { useGeneratedId } from "./generatedId";
import { joinClassNames } from "./joinClassNames";
import "./icon.css";

// Line icons on a 24 by 24 grid, each a list of path outlines stroked with round ends and joins.
export const iconSet = {
  sessions: ["M12 3.5 20.5 8 12 12.5 3.5 8Z", "M3.5 12 12 16.5 20.5 12", "M3.5 16 12 20.5 20.5 16"],
  schedules: ["M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Z", "M12 7v5l3.5 2"],
  reports: ["M3.5 20h17", "M7 16.5V12", "M12 16.5V6.5", "M17 16.5V9.5"],
  settings: [
    "M4 8h9",
    "M19 8h1",
    "M18 8a2 2 0 1 1-4 0 2 2 0 0 1 4 0Z",
    "M4 16h1",
    "M11 16h9",
    "M10 16a2 2 0 1 1-4 0 2 2 0 0 1 4 0Z",
  ],
  bell: ["M6 10a6 6 0 0 1 12 0v4.5l1.8 2.5H4.2L6 14.5Z", "M10 20a2 2 0 0 0 4 0"],
  plus: ["M12 5v14", "M5 12h14"],
  close: ["M6 6l12 12", "M18 6 6 18"],
  minimize: ["M5 12h14"],
  maximize: ["M6.5 5h11A1.5 1.5 0 0 1 19 6.5v11a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 17.5v-11A1.5 1.5 0 0 1 6.5 5Z"],
  restore: [
    "M5.5 9h9A1.5 1.5 0 0 1 16 10.5v9a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 4 19.5v-9A1.5 1.5 0 0 1 5.5 9Z",
    "M8 9V6.5A1.5 1.5 0 0 1 9.5 5h9A1.5 1.5 0 0 1 20 6.5v9a1.5 1.5 0 0 1-1.5 1.5H16",
  ],
  chevronDown: ["M6 9l6 6 6-6"],
  mic: ["M9 6a3 3 0 0 1 6 0v5a3 3 0 0 1-6 0Z", "M5.5 11a6.5 6.5 0 0 0 13 0", "M12 17.5V21", "M9 21h6"],
  eye: ["M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z", "M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0Z"],
  eyeOff: [
    "M9.9 5.8A9.8 9.8 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a17 17 0 0 1-2.2 3",
    "M6.6 7.1C4 8.8 2.5 12 2.5 12S6 18.5 12 18.5a9.5 9.5 0 0 0 5.3-1.6",
    "M9.9 9.9a3 3 0 0 0 4.2 4.2",
    "M3.5 3.5l17 17",
  ],
  warning: ["M10.3 4.4a2 2 0 0 1 3.4 0l7.6 13.1a2 2 0 0 1-1.7 3H4.4a2 2 0 0 1-1.7-3Z", "M12 9.5v4", "M12 17h.01"],
  check: ["M5 12.5l4.5 4.5L19 7.5"],
  globe: [
    "M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Z",
    "M3 12h18",
    "M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3Z",
  ],
  venue: [
    "M3 20.5h18",
    "M5 20.5V5a1.5 1.5 0 0 1 1.5-1.5h7A1.5 1.5 0 0 1 15 5v15.5",
    "M15 9.5h2.5A1.5 1.5 0 0 1 19 11v9.5",
    "M8 7.5h.01",
    "M12 7.5h.01",
    "M8 11h.01",
    "M12 11h.01",
    "M8 14.5h.01",
    "M12 14.5h.01",
    "M9 20.5v-2.5h2v2.5",
  ],
  info: ["M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Z", "M12 11v5.5", "M12 7.5h.01"],
  users: [
    "M12.5 8a3.5 3.5 0 1 1-7 0 3.5 3.5 0 0 1 7 0Z",
    "M2.5 20v-.5a5 5 0 0 1 5-5h3a5 5 0 0 1 5 5v.5",
    "M15.5 4.6a3.5 3.5 0 0 1 0 6.8",
    "M18.5 14.8a5 5 0 0 1 3 4.7v.5",
  ],
  signOut: ["M10 4H6.5A1.5 1.5 0 0 0 5 5.5v13A1.5 1.5 0 0 0 6.5 20H10", "M15 8l4 4-4 4", "M19 12H9.5"],
  link: [
    "M10 13.5a4 4 0 0 0 6 .4l2.6-2.6a4 4 0 0 0-5.7-5.7l-1.3 1.3",
    "M14 10.5a4 4 0 0 0-6-.4l-2.6 2.6a4 4 0 0 0 5.7 5.7l1.3-1.3",
  ],
  overlay: [
    "M4.5 4h15A1.5 1.5 0 0 1 21 5.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 14.5v-9A1.5 1.5 0 0 1 4.5 4Z",
    "M6.5 12.5h11",
    "M12 16v4",
    "M8 20h8",
  ],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof iconSet;

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "name" | "children"> {
  name: IconName;
  // Makes the icon an image labelled by this text; without it the icon is hidden from assistive technology.
  title?: string;
  // Flipped horizontally when the page reads right-to-left.
  mirror?: boolean;
}

export function Icon({ name, title, mirror = false, className, ...rest }: IconProps) {
  const titleId = useGeneratedId("icon-title");
  const labelled = title !== undefined && title !== "";
  return (
    <svg
      {...rest}
      className={joinClassNames("icon", "icon--stroke", mirror && "icon--mirror", className)}
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      {...(labelled ? { role: "img", "aria-labelledby": titleId } : { "aria-hidden": true })}
    >
      {labelled && <title id={titleId}>{title}</title>}
      {iconSet[name].map((outline) => (
        <path key={outline} d={outline} />
      ))}
    </svg>
  );
}
