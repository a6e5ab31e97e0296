import QRCode from 'qrcode';

// 360 px rendered, shown at 180 CSS px so it stays sharp on 2x screens.
const OPTIONS = { type: 'image/png', width: 360, margin: 1, errorCorrectionLevel: 'M' };

export function encodeQr(text) {
  return QRCode.toDataURL(text, OPTIONS);
}
