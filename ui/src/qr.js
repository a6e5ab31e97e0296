// 360 px rendered, shown at 180 CSS px so it stays sharp on 2x screens.
const OPTIONS = { type: 'image/png', width: 360, margin: 1, errorCorrectionLevel: 'M' };

// The QR library (dist/qr.js, built apart) is fetched when the page first
// draws a code, not with the page: parsing it with the page's script held up
// the page's first call to the host by about 6 ms.
let library = null;

function loadLibrary() {
  library ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'qr.js';
    script.onload = () => resolve(window.TidewharfQrLibrary);
    script.onerror = () => {
      // The next code tries again.
      library = null;
      reject(new Error('the QR library did not load'));
    };
    document.head.append(script);
  });
  return library;
}

export function encodeQr(text) {
  return loadLibrary().then((qr) => qr.toDataURL(text, OPTIONS));
}
