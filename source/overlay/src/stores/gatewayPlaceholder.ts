// Operations installed before the bootstrap gives a store its real operation group.

export const GATEWAY_NOT_CONFIGURED = "GraphQL gateway not configured";

export function gatewayNotConfigured(): Promise<never> {
  return Promise.reject(new Error(GATEWAY_NOT_CONFIGURED));
}
