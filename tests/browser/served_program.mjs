// What the browser tests and the page benchmark share: Chromium found and started as the machine
// allows, a program folder copied from the build, and the real aerolyn-server started on it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export function findOnPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch {}
  }
  throw new Error(`${name} not found on PATH`);
}

// Headless Chromium with no background traffic; its sandbox is given up only when run as root,
// where it would not start.
export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: findOnPath("chromium"),
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync",
           ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
  });
}

// Local wall-clock time taken as UTC, as the program stamps its readings.
export function localStamp() {
  const now = new Date();
  return Math.floor(now.getTime() / 1000) - now.getTimezoneOffset() * 60;
}

// A new folder holding the built program, its template and its scripts.
export function copyProgram(appDir, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.copyFileSync(path.join(appDir, "aerolyn-server"), path.join(dir, "aerolyn-server"));
  fs.chmodSync(path.join(dir, "aerolyn-server"), 0o755);
  fs.copyFileSync(path.join(appDir, "HighChart-template.htm"), path.join(dir, "HighChart-template.htm"));
  fs.cpSync(path.join(appDir, "js"), path.join(dir, "js"), { recursive: true });
  return dir;
}

// The program started on its folder, once it says where it listens.
export function startServer(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(dir, "aerolyn-server"), [], { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    const timer = setTimeout(() => reject(new Error(`no listening port within 30 s: ${err}`)), 30000);
    child.stderr.on("data", (d) => {
      err += d;
      const m = /listening on [^\s:]+:(\d+)/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.on("exit", (code) => reject(new Error(`aerolyn-server ended (${code}): ${err}`)));
  });
}

export function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve();
    server.child.once("exit", resolve);
    server.child.kill("SIGTERM");
  });
}
