// The design tokens and page-wide rules. Every page entry imports this module itself, so a
// screen that imports one control directly still gets them.
import "./tokens.css";
import "./base.css";
import "./layout.css";
