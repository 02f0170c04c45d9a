// Module resolution hook for node: src/js/core.js resolves to the stand-in while it is absent.
import { REAL_CORE_URL, coreUrl } from './paths.js';

export async function resolve(specifier, context, next) {
  if (context.parentURL && new URL(specifier, context.parentURL).href === REAL_CORE_URL) {
    return { url: coreUrl().href, shortCircuit: true };
  }
  return next(specifier, context);
}
