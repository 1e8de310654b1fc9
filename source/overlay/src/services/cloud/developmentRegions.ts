// Used as it stands when the embedded regions file is unusable. Every address is under the
// reserved .invalid domain and the credentials are placeholders no service accepts, so a build
// that falls back here sends nothing to anyone.

const PLACEHOLDER_CLIENT_ID = "devplaceholderclientid0000";
const PLACEHOLDER_API_KEY = "da2-devplaceholderapikey000000";

function developmentRegion(code: string, name: string, displayName: string, country: string, countryName: string) {
  return {
    name,
    displayName,
    country,
    countryName,
    graphqlUrl: `https://api.${code}.dev.dorvane.invalid/graphql`,
    audioUrl: `https://audio.${code}.dev.dorvane.invalid`,
    cognitoPoolId: `${code}_development`,
    cognitoClientId: PLACEHOLDER_CLIENT_ID,
    cognitoEndpoint: `https://auth.${code}.dev.dorvane.invalid`,
    apiKey: PLACEHOLDER_API_KEY,
    frontendUrl: "https://app.dev.dorvane.invalid",
  };
}

// Checked against RegionsConfig where regionsConfig.ts hands it out.
export const developmentRegions = {
  primary: "ap-southeast-2",
  environment: "dev",
  appName: "Merovia",
  defaultFrontendUrl: "https://app.dev.dorvane.invalid",
  capabilities: { hostMonitorOutputs: false },
  regions: {
    "ap-southeast-2": developmentRegion("ap-southeast-2", "Sydney", "Sydney", "au", "Australia"),
    "sa-east-1": developmentRegion("sa-east-1", "SaoPaulo", "São Paulo", "br", "Brazil"),
    "eu-west-2": developmentRegion("eu-west-2", "London", "London", "uk", "United Kingdom"),
    "us-west-2": developmentRegion("us-west-2", "Oregon", "Oregon", "us", "United States"),
  },
};
