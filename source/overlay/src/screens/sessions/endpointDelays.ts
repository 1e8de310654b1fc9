// Endpoint delay choices in milliseconds, shown as bare numbers.
import { ENDPOINT_DELAY_CHOICES } from "../../stores/sessionDraft";

export const ENDPOINT_DELAY_OPTIONS = ENDPOINT_DELAY_CHOICES.map((delay) => ({ value: String(delay), label: String(delay) }));
