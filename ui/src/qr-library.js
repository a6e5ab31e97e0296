// The entry of dist/qr.js, which src/qr.js loads on demand.
export { toDataURL } from 'qrcode';
