// The page's one GraphQL client (AWS AppSync over the configured cloud clients) and the failure
// conventions every caller relies on.

import { errorMessage } from "../../errors";
import { asCloudCallLimitFailure, hitCloudCallLimit, NETWORK_FAILURE_TEXT, withinCloudCallLimit } from "../cloudCallLimit";

export type AuthMode = "userPool" | "apiKey";

export interface GraphqlOperation {
  query: string;
  variables?: Record<string, unknown>;
  // Absent means the configured default, "userPool".
  authMode?: AuthMode;
}

export interface GraphqlErrorRecord {
  message: string;
  path?: readonly (string | number)[];
  errorType?: string;
}

export interface GraphqlResult<TData = Record<string, unknown>> {
  data?: TData | null;
  errors?: readonly GraphqlErrorRecord[];
}

export interface SubscriptionHandle {
  unsubscribe(): void;
}

export interface SubscriptionObserver {
  next?: (message: unknown) => void;
  error?: (failure: unknown) => void;
}

export interface GraphqlObservable {
  subscribe(observer: SubscriptionObserver): SubscriptionHandle;
}

// The part of the cloud client that this module uses: a promise for a query or mutation, an
// observable for a subscription.
export interface GraphqlClient {
  graphql(options: GraphqlOperation): Promise<unknown> | GraphqlObservable;
  // Ends a request that is still under way.
  cancel?(request: Promise<unknown>, message?: string): boolean;
}

// A response that carried errors, or a request that could not be made or answered (then one
// error holding the transport's text). Deliberately not an Error: callers show their own fallback
// text for it and log its text form.
export class GraphqlServiceFailure {
  readonly name = "GraphqlServiceFailure";
  readonly errors: readonly GraphqlErrorRecord[];

  constructor(errors: readonly GraphqlErrorRecord[]) {
    this.errors = errors.length > 0 ? errors : [{ message: "GraphQL service failure" }];
  }

  get message(): string {
    return this.errors.map((error) => error.message).join("; ");
  }

  toString(): string {
    return this.message;
  }
}

export function isServiceFailure(reason: unknown): reason is GraphqlServiceFailure {
  return reason instanceof GraphqlServiceFailure;
}

export const AUTH_REFUSAL = "UnauthorizedException";
export const NETWORK_FAILURE = "NetworkError";

// The first errorType a failure carries: the service's (such as "UnauthorizedException"), or
// "NetworkError" for a request that got no answer.
export function failureErrorType(reason: unknown): string | undefined {
  return isServiceFailure(reason) ? reason.errors.find((error) => error.errorType)?.errorType : undefined;
}

const CAUSE_DEPTH = 4;

// True for a request that may have reached the service although no answer came back: none within
// the limit, or a transport failure. Follows `cause` a few links deep; `judge`, where it answers,
// decides a link instead (a caller's own transport failures).
export function wentUnanswered(reason: unknown, judge?: (link: object) => boolean | undefined, depth = 0): boolean {
  if (typeof reason !== "object" || reason === null) return false;
  const judged = judge?.(reason);
  if (judged !== undefined) return judged;
  if (hitCloudCallLimit(reason)) return true;
  const { name, errors, cause } = reason as { name?: unknown; errors?: unknown; cause?: unknown };
  if (name === NETWORK_FAILURE) return true;
  if (Array.isArray(errors) && errors.some((error) => (error as { errorType?: unknown } | null)?.errorType === NETWORK_FAILURE)) return true;
  return depth < CAUSE_DEPTH && wentUnanswered(cause, judge, depth + 1);
}

// A log line's errorType field, left out when the failure carries none.
export function errorTypeField(reason: unknown): { errorType?: string } {
  const errorType = failureErrorType(reason);
  return errorType ? { errorType } : {};
}

// A plain error carries a message that callers show as it stands.
export function isPlainError(reason: unknown): reason is Error {
  return reason instanceof Error;
}

// A non-2xx answer reaches the client as one error whose original error holds the response body;
// the service's own first error is in that body. A request without an answer has an original
// error named "NetworkError".
function originalErrorRecord(error: object): Partial<GraphqlErrorRecord> {
  const original = (error as { originalError?: { name?: unknown; response?: { body?: unknown } } }).originalError;
  if (typeof original !== "object" || original === null) return {};
  if (original.name === NETWORK_FAILURE) return { errorType: NETWORK_FAILURE };
  const body = original.response?.body;
  if (typeof body !== "string") return {};
  try {
    const first = (JSON.parse(body) as { errors?: { errorType?: unknown; message?: unknown }[] }).errors?.[0];
    const record: Partial<GraphqlErrorRecord> = {};
    if (typeof first?.errorType === "string") record.errorType = first.errorType;
    if (typeof first?.message === "string") record.message = first.message;
    return record;
  } catch {
    return {};
  }
}

function errorRecord(error: unknown): GraphqlErrorRecord {
  if (typeof error !== "object" || error === null) return { message: errorMessage(error) };
  const { message, path, errorType } = error as { message?: unknown; path?: unknown; errorType?: unknown };
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- an error object without a message keeps its own text form
  const record: GraphqlErrorRecord = { message: typeof message === "string" ? message : String(error) };
  if (Array.isArray(path)) record.path = path as (string | number)[];
  if (typeof errorType === "string") record.errorType = errorType;
  else Object.assign(record, originalErrorRecord(error));
  return record;
}

function carriedErrors(value: unknown): unknown[] | null {
  if (typeof value !== "object" || value === null || value instanceof Error) return null;
  const errors = (value as { errors?: unknown }).errors;
  return Array.isArray(errors) ? errors : null;
}

// The failure of a request that got no answer within the limit.
function limitFailure(): GraphqlServiceFailure {
  return asCloudCallLimitFailure(new GraphqlServiceFailure([{ message: NETWORK_FAILURE_TEXT, errorType: NETWORK_FAILURE }]));
}

// The client's error for a token it could not have, when the token refresh it waited on got no
// answer within the limit: the request then failed at the limit too.
function failedThroughDroppedRefresh(reason: unknown): boolean {
  return reason instanceof Error && hitCloudCallLimit((reason as { underlyingError?: unknown }).underlyingError);
}

// The client rejects with the result record when the response carried errors or the transport
// failed; its own plain errors (no token could be had) pass unchanged, except one that a token
// refresh dropped at the limit caused, which fails as the limit does.
export function toGraphqlFailure(reason: unknown): unknown {
  if (isServiceFailure(reason)) return reason;
  if (failedThroughDroppedRefresh(reason)) return limitFailure();
  const errors = carriedErrors(reason);
  if (errors) return new GraphqlServiceFailure(errors.map(errorRecord));
  return reason;
}

type AuthRefusalListener = () => void;

const authRefusalListeners = new Set<AuthRefusalListener>();

// Told of every query or mutation the service refused with "UnauthorizedException"; answers a
// function that stops listening.
export function onAuthRefusal(listener: AuthRefusalListener): () => void {
  authRefusalListeners.add(listener);
  return () => authRefusalListeners.delete(listener);
}

function isAuthRefusal(reason: unknown): boolean {
  return isServiceFailure(reason) && reason.errors.some((error) => error.errorType === AUTH_REFUSAL);
}

type ClientFactory = () => GraphqlClient;

// A subscription of a client still loading: it starts once the client is there, unless it was
// ended before; a client that could not load fails it.
function deferredObservable(source: Promise<GraphqlObservable>): GraphqlObservable {
  return {
    subscribe(observer) {
      let handle: SubscriptionHandle | null = null;
      let ended = false;
      source.then(
        (observable) => {
          if (!ended) handle = observable.subscribe(observer);
        },
        (failure: unknown) => {
          if (!ended) observer.error?.(failure);
        },
      );
      return {
        unsubscribe() {
          ended = true;
          handle?.unsubscribe();
        },
      };
    },
  };
}

// The cloud's client, whose code (the GraphQL runtime and its real-time socket) loads on the first
// operation, so that the sign-in screen never waits for it. A load that fails is tried again by
// the next operation. A request cancelled while the code loads is never sent.
export function loadingCloudClient(load: () => Promise<GraphqlClient>): GraphqlClient {
  let loading: Promise<GraphqlClient> | null = null;
  const client = () =>
    (loading ??= load().catch((reason: unknown) => {
      loading = null;
      throw reason;
    }));
  const requests = new WeakMap<Promise<unknown>, { cancelled: boolean; sent?: { by: GraphqlClient; request: Promise<unknown> } }>();
  return {
    graphql(options) {
      if (isSubscriptionDocument(options.query)) return deferredObservable(client().then((loaded) => loaded.graphql(options) as GraphqlObservable));
      const entry: { cancelled: boolean; sent?: { by: GraphqlClient; request: Promise<unknown> } } = { cancelled: false };
      const answer = client().then((loaded) => {
        // eslint-disable-next-line @typescript-eslint/only-throw-error -- fails as the loaded client's requests do
        if (entry.cancelled) throw new GraphqlServiceFailure([{ message: NETWORK_FAILURE_TEXT, errorType: NETWORK_FAILURE }]);
        const request = Promise.resolve(loaded.graphql(options));
        entry.sent = { by: loaded, request };
        return request;
      });
      requests.set(answer, entry);
      return answer;
    },
    cancel(request, message) {
      const entry = requests.get(request);
      if (!entry) return false;
      if (entry.sent) return entry.sent.by.cancel?.(entry.sent.request, message) ?? false;
      entry.cancelled = true;
      return true;
    },
  };
}

const loadGeneratedClient = async (): Promise<GraphqlClient> => {
  const { generateClient } = await import("aws-amplify/api");
  return generateClient();
};

const defaultFactory: ClientFactory = () => loadingCloudClient(loadGeneratedClient);

let factory: ClientFactory = defaultFactory;
let shared: GraphqlClient | null = null;

// Made on first use from the cloud configuration in force at that moment.
export function graphqlClient(): GraphqlClient {
  shared ??= factory();
  return shared;
}

export function resetGraphqlClient(): void {
  shared = null;
}

// Tests give a client of their own; without an argument the cloud client is used again.
export function setGraphqlClientFactory(next?: ClientFactory): void {
  factory = next ?? defaultFactory;
  shared = null;
}

const SUBSCRIPTION = /^\s*subscription\b/;
const OPERATION_NAME = /^\s*(?:query|mutation|subscription)\s+([A-Za-z_][A-Za-z0-9_]*)/;

function isSubscriptionDocument(query: string): boolean {
  return SUBSCRIPTION.test(query);
}

function failureMappedObservable(source: GraphqlObservable): GraphqlObservable {
  return {
    subscribe: (observer) =>
      source.subscribe({
        next: (message) => observer.next?.(message),
        error: (failure) => observer.error?.(toGraphqlFailure(failure)),
      }),
  };
}

// Runs one operation and answers the client's raw answer: a promise of the result record for a
// query or mutation (failing with a service failure or a plain error), the observable for a
// subscription.
export function runGraphql(operation: GraphqlOperation): Promise<GraphqlResult> | GraphqlObservable {
  const options: GraphqlOperation = { query: operation.query, variables: operation.variables ?? {} };
  if (operation.authMode) options.authMode = operation.authMode;
  const client = graphqlClient();
  const answer = client.graphql(options);
  if (isSubscriptionDocument(operation.query)) {
    if (typeof answer !== "object" || answer === null || typeof (answer as GraphqlObservable).subscribe !== "function") {
      return answer as GraphqlObservable;
    }
    return failureMappedObservable(answer as GraphqlObservable);
  }
  const request = Promise.resolve(answer as Promise<GraphqlResult>);
  const failed = (reason: unknown): never => {
    const failure = toGraphqlFailure(reason);
    if (isAuthRefusal(failure)) for (const listener of [...authRefusalListeners]) listener();
    throw failure;
  };
  const name = OPERATION_NAME.exec(operation.query)?.[1] ?? "graphql";
  return withinCloudCallLimit(request, name, () => {
    if (answer instanceof Promise) client.cancel?.(answer);
    return limitFailure();
  }).catch(failed);
}

// A query or mutation through `runGraphql`.
export function runQuery(operation: GraphqlOperation): Promise<GraphqlResult> {
  const answer = runGraphql(operation);
  if (!(answer instanceof Promise)) throw new Error("a subscription document was run as a query");
  return answer;
}
