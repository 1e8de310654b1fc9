// Running one operation and reading its root field: the steps every wrapper group shares.

import { appLogger, type AppLogger } from "../../appLogger";
import { runQuery, type AuthMode, type GraphqlResult } from "./client";
import type { Maybe } from "./types";

export const NO_DATA = "GraphQL returned no data";

export type Data = Record<string, unknown>;

// The result's data; a result that still carries errors fails with the first error's message.
export function unwrapGraphqlResult<TData = Data>(result: GraphqlResult<TData>, logger: AppLogger = appLogger): TData {
  const first = result.errors?.[0];
  if (first) {
    logger.error("graphql: operation returned errors", { message: first.message, path: first.path?.join(".") });
    throw new Error(first.message);
  }
  if (result.data === undefined || result.data === null) {
    logger.error("graphql: operation returned no data");
    throw new Error(NO_DATA);
  }
  return result.data;
}

export async function rootValue<T>(query: string, variables: Data = {}, authMode?: AuthMode): Promise<Maybe<T>> {
  const operation = authMode ? { query, variables, authMode } : { query, variables };
  const data = unwrapGraphqlResult(await runQuery(operation));
  return data[rootFieldOf(query)] as Maybe<T>;
}

const ROOT_FIELD = /\{\s*([A-Za-z_][A-Za-z0-9_]*)/;

// Each document selects one root field, named like its operation with a lower-case first letter.
function rootFieldOf(query: string): string {
  const match = ROOT_FIELD.exec(query);
  if (!match) throw new Error("a GraphQL document without a root field");
  return match[1];
}

export function required<T>(value: Maybe<T>): T {
  if (value === null || value === undefined) throw new Error(NO_DATA);
  return value;
}

export function orDefault<T>(value: Maybe<T>, fallback: T): T {
  return value === null || value === undefined ? fallback : value;
}

export function withoutNulls<T>(list: Maybe<readonly Maybe<T>[]>): T[] {
  return (list ?? []).filter((item): item is T => item !== null && item !== undefined);
}
