// Configures the cloud sign-in client and the GraphQL client for one region. The sign-in client's
// token provider keeps the session only in the storage it is given.

import { Amplify } from "aws-amplify";
import { cognitoUserPoolsTokenProvider } from "aws-amplify/auth/cognito";

import type { RegionConfig } from "./regionsConfig";
import type { SignInGateway } from "./signInGateway";
import { installLimitedTokenRefresher } from "./tokenRefresh";
import { sharedMemoryStorage, type KeyValueStorage } from "./tokenStorage";

export const TOKEN_PROVIDER_NOT_BOUND = "the token provider is not bound to the keychain KeyValueStorage";

export interface CloudConfig {
  Auth: {
    Cognito: {
      userPoolId: string;
      userPoolClientId: string;
      userPoolEndpoint?: string;
      loginWith: { email: true; phone: true };
    };
  };
  API: {
    GraphQL: {
      // A custom domain: the real-time socket is this address + "/realtime" over wss.
      endpoint: string;
      region: string;
      defaultAuthMode: "userPool";
      apiKey: string;
    };
  };
}

export function buildCloudConfig(region: RegionConfig, awsRegionCode: string): CloudConfig {
  const cognito: CloudConfig["Auth"]["Cognito"] = {
    userPoolId: region.cognitoPoolId,
    userPoolClientId: region.cognitoClientId,
    loginWith: { email: true, phone: true },
  };
  if (region.cognitoEndpoint) cognito.userPoolEndpoint = region.cognitoEndpoint;
  return {
    Auth: { Cognito: cognito },
    API: {
      GraphQL: { endpoint: region.graphqlUrl, region: awsRegionCode, defaultAuthMode: "userPool", apiKey: region.apiKey },
    },
  };
}

export function configureCloudClients(region: RegionConfig, awsRegionCode: string, storage: KeyValueStorage = sharedMemoryStorage): void {
  const config = buildCloudConfig(region, awsRegionCode);
  cognitoUserPoolsTokenProvider.setAuthConfig(config.Auth);
  cognitoUserPoolsTokenProvider.setKeyValueStorage(storage);
  // No identity pool is configured, so no request is ever signed with its credentials. Told so, the
  // HTTP layer under the GraphQL client stops asking the sign-in client for them, which read the
  // whole stored session once more for every request.
  Amplify.configure(config, {
    Auth: { tokenProvider: cognitoUserPoolsTokenProvider },
    API: { REST: { defaultAuthMode: "none" } },
  });
  installLimitedTokenRefresher();
  if (cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage() !== storage) {
    throw new Error(TOKEN_PROVIDER_NOT_BOUND);
  }
}

export interface RegionClientsDeps {
  region: RegionConfig;
  awsRegion: string;
  storage: KeyValueStorage;
  configure: (region: RegionConfig, awsRegion: string, storage: KeyValueStorage) => void;
  gateway: SignInGateway;
  setGateway: (gateway: SignInGateway) => void;
}

export function configureForRegion(deps: RegionClientsDeps): void {
  deps.configure(deps.region, deps.awsRegion, deps.storage);
  deps.setGateway(deps.gateway);
}
