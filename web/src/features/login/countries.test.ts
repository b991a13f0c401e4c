import { describe, expect, it } from "vitest";
import { BUILT_IN_COUNTRIES, countryKey, countryLabel, countryMenu, mergeCountries, selectDefault } from "./countries";
import { eachGives } from "../../../test/cases";

describe("country list", () => {
  it("puts the reply first, cleans entries and drops repeats and incomplete ones", () => {
    const merged = mergeCountries([
      { country: " Japan ", code: "+81" },
      { country: "Mainland, China", code: "86" },
      { country: "", code: "7" },
      { country: "Nowhere", code: "" },
      { country: "Long", code: "123456" },
      "junk",
    ]);
    expect(merged.slice(0, 3)).toEqual([
      { country: "Japan", code: "81" },
      { country: "Mainland, China", code: "86" },
      { country: "Long", code: "1234" },
    ]);
    expect(merged).toHaveLength(3 + BUILT_IN_COUNTRIES.length - 1);
  });

  it("a reply that is not a list leaves the built-in list", () => {
    expect(mergeCountries(null)).toEqual(BUILT_IN_COUNTRIES);
  });

  it.each([
    [{ country: "United States", code: "1" }, "United States"],
    [{ country: "Elsewhere", code: "1" }, "Canada"],
    [{ country: "Elsewhere", code: "999" }, "Japan"],
  ])("selects the default %o → %s", (fallback, expected) => {
    const list = [
      { country: "Japan", code: "81" },
      { country: "Canada", code: "1" },
      { country: "United States", code: "1" },
    ];
    expect(selectDefault(list, fallback).country).toBe(expected);
  });

  it("an empty list selects the default itself", () => {
    expect(selectDefault([], { country: "X", code: "9" })).toEqual({ country: "X", code: "9" });
  });

  eachGives("label of %s in %s is %s", countryLabel, [
    ["Mainland, China", "en-US", "China"],
    ["Hong Kong, China", "en-US", "Hong Kong SAR"],
    ["Macao, China", "en-US", "Macao SAR"],
    ["Thailand", "en-US", "Thailand"],
    ["Korea", "zh-CN", "韩国"],
    ["Macau, China", "zh-CN", "中国澳门"],
    ["Atlantis", "zh-CN", "Atlantis"],
  ]);

  it("pins the Chinese regions and the US, then sorts the rest by label", () => {
    const list = mergeCountries([{ country: "Japan", code: "81" }]);
    const us = countryKey({ country: "United States", code: "1" });
    const en = countryMenu(list, us, "en-US");
    expect(en.pinned.map((item) => item.entry.country)).toEqual([
      "Mainland, China",
      "Hong Kong, China",
      "Macau, China",
      "Taiwan, China",
      "United States",
    ]);
    expect(en.others.map((item) => item.label)).toEqual([
      "Australia",
      "Canada",
      "Japan",
      "Singapore",
      "South Korea",
      "Thailand",
      "United Kingdom",
    ]);
    const zh = countryMenu(list, us, "zh-CN");
    expect(zh.others.map((item) => item.label)).toEqual(
      [...zh.others.map((item) => item.label)].sort(new Intl.Collator("zh-Hans-CN").compare),
    );
  });

  it("shows an entry with the same code and label once, preferring the selected one", () => {
    const list = [
      { country: "Macau, China", code: "853" },
      { country: "Macao, China", code: "853" },
    ];
    const selected = countryKey(list[1]);
    const menu = countryMenu(list, selected, "en-US");
    expect(menu.pinned.map((item) => item.key)).toEqual([selected]);
  });
});
