// Field checks for records read back from local storage, where any value may have been damaged.
// A check answers whether a field has the type the screens expect; absent fields pass the
// `optional` checks, present ones must match.

import type { AppLogger } from "./appLogger";
import { isRecord } from "./isRecord";

export type FieldCheck = (value: unknown) => boolean;

export const isText: FieldCheck = (value) => typeof value === "string";
export const isFlag: FieldCheck = (value) => typeof value === "boolean";
export const isFiniteNumber: FieldCheck = (value) => typeof value === "number" && Number.isFinite(value);
// The farthest a Date reaches from the epoch, in ms; formatting an instant beyond it throws.
export const MAX_INSTANT_MS = 8.64e15;
// Whole milliseconds since the epoch that a Date can hold.
export const isInstant: FieldCheck = (value) => Number.isSafeInteger(value) && Math.abs(value as number) <= MAX_INSTANT_MS;
export const optional =
  (check: FieldCheck): FieldCheck =>
  (value) =>
    value === undefined || check(value);
export const nullable =
  (check: FieldCheck): FieldCheck =>
  (value) =>
    value === null || check(value);
export const listOf =
  (check: FieldCheck): FieldCheck =>
  (value) =>
    Array.isArray(value) && value.every(check);
export const oneOf =
  (...choices: readonly unknown[]): FieldCheck =>
  (value) =>
    choices.includes(value);

// An object whose named fields all pass their checks; other fields are not looked at.
export const shaped =
  (fields: Record<string, FieldCheck>): FieldCheck =>
  (value) =>
    isRecord(value) && Object.entries(fields).every(([name, check]) => check(value[name]));

// Longer text than a form accepts only comes from damage; it is cut to the form's limit.
export function cutText(value: string, limit: number): string {
  return value.length > limit ? value.slice(0, limit) : value;
}

export function cutFields<T extends Record<string, unknown>>(record: T, limits: Partial<Record<keyof T, number>>): T {
  let cut: T | null = null;
  for (const [name, limit] of Object.entries(limits) as Array<[keyof T, number]>) {
    const value = record[name];
    if (typeof value === "string" && value.length > limit) {
      cut ??= { ...record };
      cut[name] = cutText(value, limit) as T[keyof T];
    }
  }
  return cut ?? record;
}

// The stored elements that `read` accepts, in order. Each element it refuses is left out with one
// warning naming the key and the element's id (its `idField` when that is text, else its index).
export function readStoredList<T>(
  stored: unknown,
  key: string,
  read: (element: unknown) => T | null,
  warn: (fields: Record<string, unknown>) => void,
  idField = "id",
): T[] {
  if (!Array.isArray(stored)) return [];
  const kept: T[] = [];
  stored.forEach((element, index) => {
    const value = read(element);
    if (value !== null) {
      kept.push(value);
      return;
    }
    warn(storedElementFields(key, element, index, idField));
  });
  return kept;
}

// The log fields naming a stored element: the key and the element's id, else its index.
export function storedElementFields(key: string, element: unknown, index: number, idField = "id"): Record<string, unknown> {
  const id = isRecord(element) ? element[idField] : undefined;
  return typeof id === "string" ? { key, id: cutText(id, 200) } : { key, index };
}

export type StoredListLogger = Pick<AppLogger, "warn">;

// The longest name the forms of presets, overlay layouts and schedules accept, in UTF-16 units.
export const SAVED_NAME_MAX_UNITS = 120;
