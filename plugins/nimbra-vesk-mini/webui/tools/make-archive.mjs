#!/usr/bin/env node
// Packs the page build into the zip that the plug-in embeds and serves.
//   node tools/make-archive.mjs DIST_DIR OUT_ZIP
// Entries in byte order of their names, directories stored, files deflated, a fixed time
// stamp and no extra fields: the same build gives the same bytes.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { pathToFileURL } from "node:url";

const kDosTime = 0; // 00:00:00
const kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = crcTable[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function listEntries(root) {
  const out = [];
  const walk = (dir, prefix) => {
    for (const name of fs.readdirSync(dir)) {
      const full = path.join(dir, name);
      const rel = prefix + name;
      if (fs.statSync(full).isDirectory()) {
        out.push({ name: rel + "/", dir: true });
        walk(full, rel + "/");
      } else {
        out.push({ name: rel, dir: false, data: fs.readFileSync(full) });
      }
    }
  };
  walk(root, "");
  return out.sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
}

export function buildZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, "utf8");
    const raw = e.dir ? Buffer.alloc(0) : e.data;
    const method = e.dir ? 0 : 8;
    const body = e.dir ? raw : zlib.deflateRawSync(raw, { level: 9 });
    const crc = crc32(raw);
    const version = e.dir ? 10 : 20;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(version, 4);
    local.writeUInt16LE(0x0800, 6); // names are UTF-8
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(kDosTime, 10);
    local.writeUInt16LE(kDosDate, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(raw.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, body);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made on Unix
    central.writeUInt16LE(version, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(kDosTime, 12);
    central.writeUInt16LE(kDosDate, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(raw.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt16LE(0, 30);
    central.writeUInt16LE(0, 32);
    central.writeUInt16LE(0, 34);
    central.writeUInt16LE(0, 36);
    central.writeUInt32LE(e.dir ? ((0o40755 << 16) | 0x10) >>> 0 : (0o100644 << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += local.length + name.length + body.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const [dist, out] = process.argv.slice(2);
  if (!dist || !out) {
    console.error("usage: make-archive.mjs DIST_DIR OUT_ZIP");
    process.exit(2);
  }
  const entries = listEntries(dist);
  const html = entries.find((e) => e.name === "index.html");
  if (!html) {
    console.error(`make-archive: ${dist} holds no index.html`);
    process.exit(1);
  }
  const zip = buildZip(entries);
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
  const tmp = `${out}.tmp`;
  fs.writeFileSync(tmp, zip);
  fs.renameSync(tmp, out);
  console.log(`make-archive: ${out} (${entries.length} entries, ${zip.length} bytes)`);
}
