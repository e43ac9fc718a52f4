// How the page writes sizes, speeds, time left and dates.
const GIB = 1073741824;
const MIB = 1048576;
const oneDecimal = (x) => (Math.round(x * 10) / 10).toFixed(1);

// A value worth showing: a non-empty text or a number.
export const present = (v) => (typeof v === 'string' && v !== '') || typeof v === 'number';

export function size(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1e9) return `${b >= 1e11 ? Math.round(b / GIB) : oneDecimal(b / GIB)} GB`;
  if (b >= 1e6) return `${b >= 1e8 ? Math.round(b / MIB) : oneDecimal(b / MIB)} MB`;
  return `${Math.max(0, Math.round(b / 1024))} KB`;
}

export function left(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return 'Working it out';
  if (seconds < 60) return 'Under a minute';
  // Whole minutes first, so 7,199 s read "About 2 h 0 min", never "1 h 60 min".
  const minutes = Math.round(seconds / 60);
  if (seconds < 3600) return `About ${minutes} min`;
  return `About ${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

export function ago(time) {
  const s = Date.now() / 1000 - Number(time);
  if (!(s >= 3600)) return 'within the hour';
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}
