import { expect, it } from "vitest";
import { joinRuleLines, splitRuleLines } from "./textFiles";

it("reads CRLF and LF rule files alike, trims lines and drops blank ones, keeps commas", () => {
  const lf = "句読点を正しく付ける\n\n  敬語に統一する  \n a, b, c \n\t\n";
  const crlf = lf.replace(/\n/g, "\r\n");
  const rules = ["句読点を正しく付ける", "敬語に統一する", "a, b, c"];
  expect(splitRuleLines(lf)).toEqual(rules);
  expect(splitRuleLines(crlf)).toEqual(rules);
});

it("finds no rule in an empty file or one of blank lines", () => {
  expect(splitRuleLines("")).toEqual([]);
  expect(splitRuleLines("\r\n  \r\n\n")).toEqual([]);
});

it("writes one rule per line with no line end after the last", () => {
  expect(joinRuleLines(["only"])).toBe("only");
  expect(joinRuleLines(["a, b", "c"])).toBe("a, b\nc");
  expect(splitRuleLines(joinRuleLines(["a, b", "c"]))).toEqual(["a, b", "c"]);
});
