// How the page's code is lowered and packed, shared by the product build (build.mjs) and the
// page tests that run modules in a real web view, so the tests run the code as shipped.
export const bundleOptions = {
  // The web view (WebKitGTK 2.4x and later) runs ES2022 natively. Lowering for an older
  // target once turned xterm's `(r ||= {})` into an assignment to an undeclared name, which
  // throws in strict mode and left a pane dead after an editor asked for a mode report.
  target: 'es2022',
  minify: true,
};
