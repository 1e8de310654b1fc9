import { Amplify } from "aws-amplify";
import { cognitoUserPoolsTokenProvider } from "aws-amplify/auth/cognito";
import { describe, expect, it, vi } from "vitest";

import { buildCloudConfig, configureCloudClients, configureForRegion, TOKEN_PROVIDER_NOT_BOUND } from "./cloudConfig";
import { loadRegionsConfig } from "./regionsConfig";
import { unconfiguredGateway } from "./signInGateway";
import { memoryStorage } from "./tokenStorage";

const london = loadRegionsConfig().regions["eu-west-2"];

describe("buildCloudConfig", () => {
  it("points sign-in at the region's pool and endpoint and GraphQL at its endpoint with the user pool as default", () => {
    expect(buildCloudConfig(london, "eu-west-2")).toEqual({
      Auth: { Cognito: { userPoolId: london.cognitoPoolId, userPoolClientId: london.cognitoClientId, userPoolEndpoint: london.cognitoEndpoint, loginWith: { email: true, phone: true } } },
      API: { GraphQL: { endpoint: london.graphqlUrl, region: "eu-west-2", defaultAuthMode: "userPool", apiKey: london.apiKey } },
    });
  });

  it("leaves the endpoint to the client when a region has none", () => {
    const { cognitoEndpoint: _endpoint, ...withoutEndpoint } = london;
    expect(buildCloudConfig(withoutEndpoint, "eu-west-2").Auth.Cognito).not.toHaveProperty("userPoolEndpoint");
  });
});

describe("configureCloudClients", () => {
  it("binds the token provider to the given storage", () => {
    const storage = memoryStorage();
    configureCloudClients(london, "eu-west-2", storage);
    expect(cognitoUserPoolsTokenProvider.authTokenStore.getKeyValueStorage()).toBe(storage);
    expect(Amplify.getConfig().Auth?.Cognito?.userPoolId).toBe(london.cognitoPoolId);
  });

  it("fails when the token provider did not take the storage", () => {
    vi.spyOn(cognitoUserPoolsTokenProvider, "setKeyValueStorage").mockImplementation(() => {});
    expect(() => configureCloudClients(london, "eu-west-2", memoryStorage())).toThrow(TOKEN_PROVIDER_NOT_BOUND);
  });
});

describe("configureForRegion", () => {
  it("configures, then installs the gateway", () => {
    const order: string[] = [];
    const storage = memoryStorage();
    configureForRegion({
      region: london,
      awsRegion: "eu-west-2",
      storage,
      configure: (region, code, given) => void order.push(`configure ${region.name} ${code} ${given === storage}`),
      gateway: unconfiguredGateway,
      setGateway: (gateway) => void order.push(`setGateway ${gateway === unconfiguredGateway}`),
    });
    expect(order).toEqual(["configure London eu-west-2 true", "setGateway true"]);
  });
});
