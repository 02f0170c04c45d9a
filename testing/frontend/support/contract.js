// What the contract tests share: the loopback service's pairing code and the state a
// window starts from, reached through the core's own commands.
export const PAIRING_CODE = 'R2WT-9FJA';

// Paired with the service's agency and past the guided setup.
export async function pairedAndSetUp(core) {
  await core.invoke('pair', { code: PAIRING_CODE });
  await core.invoke('set_setting', { key: 'onboarded', value: true });
}
