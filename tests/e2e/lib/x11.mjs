// The window as the X server and the window manager see it: found by title, read with xwininfo and
// xprop, focused and closed with xdotool, photographed with ImageMagick's import.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { end_process } from "./driver.mjs";
import { wait_until } from "./wait.mjs";

const run = promisify(execFile);

async function out(command, args) {
  return (await run(command, args)).stdout;
}

// xwininfo and xprop fall back to asking for a mouse click when the id is unusable: never let them.
function window_id(id) {
  if (!Number.isSafeInteger(id) || id <= 0) throw new Error(`not a window id: ${id}`);
  return String(id);
}

/** Ids of the windows titled exactly `title`, mapped or not. */
export async function windows_titled(title) {
  try {
    const text = await out("xdotool", ["search", "--name", `^${title}$`]);
    return text.split("\n").filter(Boolean).map(Number);
  } catch {
    return []; // xdotool search exits 1 when nothing matches
  }
}

/**
 * The toplevel windows titled exactly `title`. GDK gives every program an unmapped client-leader
 * window that carries the program's name as well; it is its own leader and is left out.
 */
export async function toplevels_titled(title) {
  const found = [];
  for (const id of await windows_titled(title)) {
    const leader = (await properties(id, ["WM_CLIENT_LEADER"])).WM_CLIENT_LEADER?.match(/0x[0-9a-f]+/)?.[0];
    if (leader === undefined || Number(leader) !== id) found.push(id);
  }
  return found;
}

/** Map state and absolute geometry of a window (its own area, without any frame). */
export async function geometry(id) {
  const text = await out("xwininfo", ["-id", window_id(id)]);
  const field = (name) => text.match(new RegExp(`${name}:\\s+(-?\\w+)`))?.[1];
  return {
    x: Number(field("Absolute upper-left X")),
    y: Number(field("Absolute upper-left Y")),
    width: Number(field("Width")),
    height: Number(field("Height")),
    viewable: field("Map State") === "IsViewable",
  };
}

/** The named properties of a window, each as xprop prints its value (undefined when not set). */
export async function properties(id, names) {
  const text = await out("xprop", ["-id", window_id(id), ...names]);
  const values = {};
  for (const line of text.split("\n")) {
    const m = line.match(/^(\w+)\([^)]*\)(?: = |: )(.*)$/);
    if (m) values[m[1]] = m[2];
  }
  return values;
}

export async function active_window() {
  try {
    return Number((await out("xdotool", ["getactivewindow"])).trim());
  } catch {
    return 0;
  }
}

/** Asks the window manager to activate (raise and focus) a window, and waits until it has. */
export async function activate(id) {
  await run("xdotool", ["windowactivate", "--sync", window_id(id)]);
}

/** Presses keys as the user would, delivered to whatever holds the focus (or the WM's grabs). */
export async function press(keys) {
  await run("xdotool", ["key", "--clearmodifiers", keys]);
}

/**
 * Opens a plain second window (xmessage) with a title of its own; returns { id, close() }.
 * It stands for any other application the user switches to.
 */
export async function open_other_window(title) {
  const proc = spawn("xmessage", ["-title", title, "-geometry", "+80+80", "another application"], {
    stdio: "ignore",
  });
  const [id] = await wait_until(`the window "${title}"`, async () => {
    const ids = await windows_titled(title);
    return ids.length > 0 && (await geometry(ids[0])).viewable ? ids : null;
  });
  return { id, close: () => end_process(proc.pid) };
}

/**
 * Saves what the screen shows of a window's area as a PNG file, once two grabs in a row agree: the
 * web view paints a moment after the page has changed.
 */
export async function screenshot(id, file) {
  const g = await geometry(id);
  const size = `${g.width}x${g.height}`;
  const grab = async () =>
    (await run("import", ["-window", "root", "-crop", `${size}+${g.x}+${g.y}`, "+repage", "-depth", "8", "rgb:-"], {
      encoding: "buffer",
      maxBuffer: 64 << 20,
    })).stdout;
  let last = await grab();
  const pixels = await wait_until(`the window's picture to settle`, async () => {
    const next = await grab();
    const same = next.equals(last);
    last = next;
    return same ? next : null;
  });
  await new Promise((ok, fail) => {
    const convert = execFile("convert", ["-size", size, "-depth", "8", "rgb:-", file], (e) => (e ? fail(e) : ok()));
    convert.stdin.end(pixels);
  });
}
