// The unit tests' document (happy-dom) has no media engine: it stands in for one that can play the
// service's streams, as the app's own engine does once its decoders are installed. Tests of the
// other case replace it.
if (typeof (globalThis as { MediaSource?: unknown }).MediaSource === 'undefined') {
  (globalThis as { MediaSource?: unknown }).MediaSource = class {
    static isTypeSupported(): boolean {
      return true;
    }
  };
}
