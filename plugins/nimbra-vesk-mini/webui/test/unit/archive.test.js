import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { describe, expect, it } from "vitest";
import { buildZip, crc32, listEntries } from "../../tools/make-archive.mjs";

// A reader independent of the writer: central directory, then each local entry.
function readZip(buf) {
  const eocd = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  expect(eocd).toBeGreaterThan(0);
  const count = buf.readUInt16LE(eocd + 10);
  let p = buf.readUInt32LE(eocd + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    expect(buf.readUInt32LE(p)).toBe(0x02014b50);
    const method = buf.readUInt16LE(p + 10);
    const crc = buf.readUInt32LE(p + 16);
    const csize = buf.readUInt32LE(p + 20);
    const usize = buf.readUInt32LE(p + 24);
    const nlen = buf.readUInt16LE(p + 28);
    const xlen = buf.readUInt16LE(p + 30);
    const clen = buf.readUInt16LE(p + 32);
    const local = buf.readUInt32LE(p + 42);
    const name = buf.toString("utf8", p + 46, p + 46 + nlen);
    expect(buf.readUInt32LE(local)).toBe(0x04034b50);
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const body = buf.subarray(start, start + csize);
    const data = method === 8 ? zlib.inflateRawSync(body) : Buffer.from(body);
    expect(data.length).toBe(usize);
    expect(crc32(data)).toBe(crc);
    entries.push({ name, method, data });
    p += 46 + nlen + xlen + clen;
  }
  return entries;
}

describe("page archive writer", () => {
  it("stores directories, deflates files, orders names bytewise and repeats itself exactly", () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nimbra-zip-"));
    fs.mkdirSync(path.join(dir, "fonts"));
    fs.mkdirSync(path.join(dir, "assets"));
    fs.writeFileSync(path.join(dir, "index.html"), "<!doctype html>");
    fs.writeFileSync(path.join(dir, "assets", "index-x.js"), "x".repeat(1000));
    fs.writeFileSync(path.join(dir, "assets", "ND-BG.png"), Buffer.from([1, 2, 3]));
    fs.writeFileSync(path.join(dir, "fonts", "A.ttf"), Buffer.alloc(10, 7));
    const zip = buildZip(listEntries(dir));
    const again = buildZip(listEntries(dir));
    fs.rmSync(dir, { recursive: true, force: true });

    expect(zip.equals(again)).toBe(true);
    const entries = readZip(zip);
    expect(entries.map((e) => [e.name, e.method])).toEqual([
      ["assets/", 0],
      ["assets/ND-BG.png", 8],
      ["assets/index-x.js", 8],
      ["fonts/", 0],
      ["fonts/A.ttf", 8],
      ["index.html", 8],
    ]);
    expect(entries[2].data.toString()).toBe("x".repeat(1000));
    expect(crc32(Buffer.from("123456789"))).toBe(0xcbf43926);
  });
});

// The real archive, when the test script has built one.
const built = process.env.NIMBRA_WEBUI_ZIP;
describe.skipIf(!built)("built webui.zip", () => {
  it("holds the page's twelve entries in order, each reference resolvable", () => {
    const entries = readZip(fs.readFileSync(built));
    const names = entries.map((e) => e.name);
    const pattern = [
      /^assets\/$/,
      /^assets\/ND-BG-11_1000px-[\w-]{8}\.png$/,
      /^assets\/index-[\w-]{8}\.js$/,
      /^assets\/qv-lockup-ivory-[\w-]{8}\.svg$/,
      /^assets\/style-[\w-]{8}\.css$/,
      /^fonts\/$/,
      /^fonts\/Inter-Italic\.ttf$/,
      /^fonts\/Inter-Light\.ttf$/,
      /^fonts\/Inter-LightItalic\.ttf$/,
      /^fonts\/Inter-Regular\.ttf$/,
      /^fonts\/InterDisplay-Light\.ttf$/,
      /^index\.html$/,
    ];
    expect(names).toHaveLength(pattern.length);
    names.forEach((n, i) => expect(n).toMatch(pattern[i]));
    for (const e of entries) expect(e.method).toBe(e.name.endsWith("/") ? 0 : 8);

    const byName = Object.fromEntries(entries.map((e) => [e.name, e.data]));
    const html = byName["index.html"].toString();
    const script = names[2];
    const style = names[4];
    expect(html).toContain(`<script type="module" crossorigin src="./${script}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="./${style}">`);
    expect(html).toContain('<html lang="en">');
    expect(html).toContain("LOADING…");

    const css = byName[style].toString();
    for (const f of ["Inter-Regular", "Inter-Italic", "Inter-Light", "Inter-LightItalic", "InterDisplay-Light"])
      expect(css).toContain(`url(../fonts/${f}.ttf)`);
    expect(css).not.toMatch(/url\(\/|url\(https?:/);

    const js = byName[script].toString();
    expect(js).toContain(path.posix.basename(names[1]));
    expect(js).toContain(path.posix.basename(names[3]));
    expect(js).not.toMatch(/["'`]\/assets\//);

    for (const f of names.filter((n) => n.endsWith(".ttf"))) expect(byName[f].readUInt32BE(0)).toBe(0x00010000);
    const png = byName[names[1]];
    expect(png.readUInt32BE(16)).toBe(1000);
    expect(png.readUInt32BE(20)).toBe(800);
    expect(png[24]).toBe(8);
    expect(png[25]).toBe(6);
    expect(byName[names[3]].toString()).toMatch(/width="176" height="34"/);
  });
});
