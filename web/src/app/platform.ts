// Which window frame the page sits in, read from the web view's user agent.
// The style sheets place the title strip and everything below it by this
// value (frame.css).
export type ShellPlatform = 'macos' | 'windows' | 'linux';

export function shellPlatform(userAgent: string): ShellPlatform | null {
  if (userAgent.includes('Mac')) return 'macos';
  if (userAgent.includes('Windows')) return 'windows';
  // The Linux shell draws an ordinary title bar above the page, so the page
  // needs no room for window buttons; it still needs its own strip for the
  // demo-mode label.
  if (userAgent.includes('Linux')) return 'linux';
  return null;
}
