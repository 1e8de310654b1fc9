// Operations installed before the bootstrap gives a store its real operation group.

import { GATEWAY_NOT_CONFIGURED } from "../services/cloud/graphql/api";

export function gatewayNotConfigured(): Promise<never> {
  return Promise.reject(new Error(GATEWAY_NOT_CONFIGURED));
}
