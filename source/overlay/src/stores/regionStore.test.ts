import { beforeEach, describe, expect, it, vi } from "vitest";

import { developmentRegions } from "../services/cloud/developmentRegions";
import { loadRegionsConfig } from "../services/cloud/regionsConfig";
import { RegionStore } from "./regionStore";

const shipped = loadRegionsConfig();

beforeEach(() => localStorage.clear());

describe("initial region", () => {
  it.each<[string, Record<string, string>, string]>([
    ["the region key over the legacy key", { "merovia.region.prod": "eu-west-2", "merovia.region": "us-west-2" }, "eu-west-2"],
    ["the legacy key alone", { "merovia.region": "us-west-2" }, "us-west-2"],
    ["the primary for an unknown stored code", { "merovia.region.prod": "mars-1", "merovia.region": "moon-2" }, "ap-southeast-2"],
    ["the primary when nothing is stored", {}, "ap-southeast-2"],
  ])("takes %s", (_case, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const store = new RegionStore({ config: shipped });
    expect(store.currentRegionCode).toBe(expected);
    expect(store.currentRegion).toBe(shipped.regions[expected]);
    // Reading writes nothing back.
    expect(localStorage.length).toBe(Object.keys(stored).length);
  });

  it("uses the primary when local storage is unavailable", () => {
    localStorage.setItem("merovia.region.prod", "eu-west-2");
    expect(new RegionStore({ config: shipped, storage: () => null }).currentRegionCode).toBe("ap-southeast-2");
  });

  it("persists under the development environment with the fixture", () => {
    const store = new RegionStore({ config: developmentRegions });
    expect(store.environment).toBe("dev");
    expect(store.regionKey).toBe("merovia.region.dev");
  });

  it("lists the regions in the configuration's order", () => {
    const store = new RegionStore({ config: shipped });
    expect(store.availableRegions.map((entry) => entry.code)).toEqual(["ap-southeast-2", "sa-east-1", "eu-west-2", "us-west-2"]);
    expect(store.capabilities.hostMonitorOutputs).toBe(false);
  });
});

describe("changeRegion", () => {
  function storeWithHooks() {
    const order: string[] = [];
    const store = new RegionStore({ config: shipped });
    store.setRuntime({ clear: () => order.push("clear") });
    store.setTransition({
      signOut: async () => void order.push(`signOut while ${store.currentRegionCode}`),
      onChange: async (region, code) => void order.push(`onChange ${region.name} ${code}`),
    });
    return { store, order };
  }

  it("clears, signs out, reconfigures, then switches and persists the region key", async () => {
    localStorage.setItem("merovia.region", "us-west-2");
    const { store, order } = storeWithHooks();
    await store.changeRegion("eu-west-2");
    expect(order).toEqual(["clear", "signOut while us-west-2", "onChange London eu-west-2"]);
    expect(store.currentRegionCode).toBe("eu-west-2");
    expect(localStorage.getItem("merovia.region.prod")).toBe("eu-west-2");
    expect(localStorage.getItem("merovia.region")).toBe("us-west-2");
  });

  it.each(["ap-southeast-2", "mars-1"])("ignores %s without signing out or writing", async (code) => {
    const { store, order } = storeWithHooks();
    await store.changeRegion(code);
    expect(order).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  it("keeps the old region when a hook fails, after the runtime was cleared", async () => {
    const { store, order } = storeWithHooks();
    store.setTransition({ onChange: () => Promise.reject(new Error("pool unreachable")) });
    await expect(store.changeRegion("sa-east-1")).rejects.toThrow("pool unreachable");
    expect(order).toEqual(["clear", "signOut while ap-southeast-2"]);
    expect(store.currentRegionCode).toBe("ap-southeast-2");
    expect(localStorage.length).toBe(0);
  });

  it("replaces only the hooks given", async () => {
    const { store, order } = storeWithHooks();
    const onChange = vi.fn();
    store.setTransition({ onChange });
    await store.changeRegion("sa-east-1");
    expect(order).toEqual(["clear", "signOut while ap-southeast-2"]);
    expect(onChange).toHaveBeenCalledWith(shipped.regions["sa-east-1"], "sa-east-1");
  });
});
