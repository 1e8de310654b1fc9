// Endpoint delay choices in milliseconds, shown as bare numbers.
export const ENDPOINT_DELAY_CHOICES = [500, 1000, 1500, 2000, 2500, 3000] as const;

export const ENDPOINT_DELAY_OPTIONS = ENDPOINT_DELAY_CHOICES.map((delay) => ({ value: String(delay), label: String(delay) }));
