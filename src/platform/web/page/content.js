// The content: the song and pictures the program reads from its folder,
// from a folder of this site (the default content, or ?content=URL) or
// dropped on the page. Every file a folder lists that cannot be fetched is
// a failure the page says, whether the network failed or the server
// answered with an error.

// A failure to get the content, said on the text screen as `lines`, and the
// status a run would end with (1, as the native program's for a content
// folder it cannot use).
export class ContentError extends Error {
  constructor(lines) {
    super(lines.join('; '));
    this.lines = lines;
    this.status = 1;
  }
}

// `url`'s response; a network failure becomes a ContentError naming `what`.
async function fetchOrSay(url, what) {
  try {
    return await fetch(url);
  } catch (e) {
    throw new ContentError([`${what}: the network failed (${e && e.message ? e.message : e})`]);
  }
}

// A folder's files: its files.txt (one relative path a line) when there is
// one, else the server's listings of the folder and its subfolders. A folder
// with neither is missing.
async function listFolder(base, shown) {
  const index = await fetchOrSay(base + '/files.txt', `${shown}/files.txt`);
  if (index.ok) {
    return (await index.text()).split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
  }
  const names = [];
  async function walk(prefix, depth) {
    const response = await fetchOrSay(base + '/' + prefix, `${shown}/${prefix}`);
    if (!response.ok) {
      if (depth === 0) {
        throw new ContentError([`content folder ${shown}: not found on this site (HTTP ${response.status})`]);
      }
      return;
    }
    const html = await response.text();
    for (const match of html.matchAll(/href="([^"?#]+)"/g)) {
      const name = decodeURIComponent(match[1]);
      if (name.startsWith('/') || name.startsWith('.') || name.includes(':')) continue;
      if (name.endsWith('/')) {
        if (depth < 2) await walk(prefix + name, depth + 1);
      } else {
        names.push(prefix + name);
      }
    }
  }
  await walk('', 0);
  return names;
}

// The files of the folder at `base` (a URL of this site), shown as `shown`.
export async function loadFolder(base, shown) {
  const files = new Map();
  const failed = [];
  for (const name of await listFolder(base, shown)) {
    const url = base + '/' + name.split('/').map(encodeURIComponent).join('/');
    try {
      const response = await fetch(url);
      if (response.ok) files.set(name, new Uint8Array(await response.arrayBuffer()));
      else failed.push(`${shown}/${name}: the server answered HTTP ${response.status}`);
    } catch (e) {
      failed.push(`${shown}/${name}: the network failed (${e && e.message ? e.message : e})`);
    }
  }
  if (failed.length) throw new ContentError(failed);
  return files;
}

// Dropped files and folders. One dropped folder is the content folder; a
// picture dropped on its own goes into img/.
export async function droppedFiles(dataTransfer) {
  const found = [];
  const entries = [];
  for (const item of dataTransfer.items) {
    const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
    if (entry) entries.push(entry);
  }
  async function walk(entry, path) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      found.push([path + entry.name, new Uint8Array(await file.arrayBuffer())]);
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child, path + entry.name + '/');
      }
    }
  }
  for (const entry of entries) await walk(entry, '');
  if (entries.length === 0) {
    for (const file of dataTransfer.files) found.push([file.name, new Uint8Array(await file.arrayBuffer())]);
  }
  const files = new Map();
  const single = entries.length === 1 && entries[0].isDirectory ? entries[0].name + '/' : null;
  for (let [path, bytes] of found) {
    if (single && path.startsWith(single)) path = path.slice(single.length);
    if (!path.includes('/') && /\.gif$/i.test(path)) path = 'img/' + path;
    files.set(path, bytes);
  }
  return files;
}

// The pictures the program's reader does not take as they are, as the
// program's own report on the content (demo --check) names them: each
// picture found with its problems, indented under it. Missing pictures are
// not among them: the demo passes those over by design.
export function refusedPictures(checkReport) {
  const lines = [];
  let inPicture = false;
  for (const line of checkReport.split('\n')) {
    if (/^img\\\S+: found as .*:$/.test(line)) {
      inPicture = true;
      lines.push(line);
    } else if (inPicture && line.startsWith('  ')) {
      lines.push(line);
    } else {
      inPicture = false;
    }
  }
  return lines;
}
