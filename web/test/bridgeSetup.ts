// Builds the bridge once per test run, exactly as `npm run build` does, for the harness to
// load as the classic script the page gets.
import type { TestProject } from "vitest/node";
import { buildBridge } from "../vite.config";

declare module "vitest" {
  export interface ProvidedContext {
    bridgeSource: string;
  }
}

export default async function setup(project: TestProject): Promise<void> {
  project.provide("bridgeSource", await buildBridge());
}
