// photos.js: addresses of photo files, where a contained picture is painted, and what a chosen file holds.

/// The address of a photo; `updatedAtMillis` (when known) makes a replaced photo load afresh.
export function photoURL(photoId, updatedAtMillis) {
  const base = `/api/photo/${encodeURIComponent(photoId)}`;
  return updatedAtMillis !== undefined && updatedAtMillis !== null ? `${base}?t=${encodeURIComponent(updatedAtMillis)}` : base;
}

/// Where an image drawn with object-fit: contain paints its picture inside its element's box
/// ({width, height}) for the picture's natural size: {left, top, width, height} relative to the box.
/// The rest of the box shows the backdrop through.
export function containedPictureBox(box, natural) {
  if (!(natural.width > 0 && natural.height > 0)) return { left: 0, top: 0, width: box.width, height: box.height };
  const scale = Math.min(box.width / natural.width, box.height / natural.height);
  const width = natural.width * scale;
  const height = natural.height * scale;
  return { left: (box.width - width) / 2, top: (box.height - height) / 2, width, height };
}

// The photo formats the page accepts, by what their files begin with. The server turns the ones a
// browser cannot show (HEIC/HEIF, TIFF, BMP and the like) into JPEG.
const ASCII = (text) => [...text].map((char) => char.charCodeAt(0));
const startsWith = (bytes, prefix, at = 0) => prefix.every((byte, index) => bytes[at + index] === byte);
const HEIC_BRANDS = ['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'hevm', 'hevs'];
const HEIF_BRANDS = ['mif1', 'msf1'];
const AVIF_BRANDS = ['avif', 'avis'];

// The brands of an ISO media file's "ftyp" box: the major one first, then the compatible ones.
function fileTypeBrands(bytes) {
  if (!startsWith(bytes, ASCII('ftyp'), 4)) return [];
  const size = Math.min(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]) >>> 0, bytes.length);
  const brands = [];
  for (let at = 8; at + 4 <= size; at += at === 8 ? 8 : 4) brands.push(String.fromCharCode(...bytes.slice(at, at + 4)));
  return brands;
}

/// The image type a file's first bytes (at least 32, a Uint8Array) show: "image/jpeg", "image/png",
/// "image/gif", "image/webp", "image/heic", "image/heif", "image/avif", "image/tiff", "image/bmp", or
/// null for anything else (a text file named .jpg).
export function sniffImageType(bytes) {
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(bytes, ASCII('GIF87a')) || startsWith(bytes, ASCII('GIF89a'))) return 'image/gif';
  if (startsWith(bytes, ASCII('RIFF')) && startsWith(bytes, ASCII('WEBP'), 8)) return 'image/webp';
  if (startsWith(bytes, [0x49, 0x49, 0x2a, 0x00]) || startsWith(bytes, [0x4d, 0x4d, 0x00, 0x2a])) return 'image/tiff';
  // "BM", then the file size, then four reserved bytes that are zero.
  if (startsWith(bytes, ASCII('BM')) && bytes.length >= 14 && startsWith(bytes, [0, 0, 0, 0], 6)) return 'image/bmp';
  // An ISO media file (HEIF and AVIF): its major brand, else what it declares itself compatible with.
  const [major, ...compatible] = fileTypeBrands(bytes);
  const has = (list) => compatible.some((brand) => list.includes(brand));
  if (AVIF_BRANDS.includes(major)) return 'image/avif';
  if (HEIC_BRANDS.includes(major)) return 'image/heic';
  if (has(AVIF_BRANDS)) return 'image/avif';
  if (has(HEIC_BRANDS)) return 'image/heic';
  if (HEIF_BRANDS.includes(major) || has(HEIF_BRANDS)) return 'image/heif';
  return null;
}

/// Whether a browser shows photos of `type` itself (the others are shown once the server has
/// turned them into JPEG).
export function browserShowsImage(type) {
  return ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/avif', 'image/bmp'].includes(type);
}
