import { randomBytes } from 'node:crypto';

/** Tokens, refresh tokens and device codes of the identity host. */
export interface AccessToken {
  token: string;
  clientId: string;
  userId: string;
  scopes: string[];
  expiresAt: number;
}

export interface RefreshToken {
  token: string;
  clientId: string;
  userId: string;
  scopes: string[];
  lastUsedAt: number;
  used: boolean;
}

export type DeviceStatus = 'pending' | 'approved' | 'denied' | 'expired' | 'redeemed';

export interface DeviceCode {
  deviceCode: string;
  userCode: string;
  clientId: string;
  scopes: string[];
  createdAt: number;
  expiresAt: number;
  status: DeviceStatus;
  userId: string | null;
  lastPollAt: number;
  timer: NodeJS.Timeout | null;
}

/** Public-client refresh tokens expire after 30 days without use. */
export const REFRESH_IDLE_MS = 30 * 86_400_000;

const ALNUM = 'abcdefghijklmnopqrstuvwxyz0123456789';
const USER_CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ';

function randomFrom(alphabet: string, n: number): string {
  const bytes = randomBytes(n);
  let s = '';
  for (let i = 0; i < n; i++) s += alphabet[bytes[i] % alphabet.length];
  return s;
}

export class AuthStore {
  access = new Map<string, AccessToken>();
  refresh = new Map<string, RefreshToken>();
  devices = new Map<string, DeviceCode>();
  byUserCode = new Map<string, DeviceCode>();

  constructor(private accessTtlSeconds: () => number) {}

  mint(clientId: string, userId: string, scopes: string[], ttlSeconds = this.accessTtlSeconds()) {
    // Access tokens look like the service's: 30 lower-case letters and digits.
    const token = randomFrom(ALNUM, 30);
    // Refresh tokens carry '/', '+', '=' and '%' as the service's do: a client that sends them
    // unencoded in a form breaks here as it would there.
    const refreshToken = `${randomFrom(ALNUM, 20)}%${randomBytes(1).toString('hex')}/${randomBytes(21).toString('base64')}+${randomFrom(ALNUM, 4)}=`;
    const now = Date.now();
    const at: AccessToken = { token, clientId, userId, scopes: [...scopes], expiresAt: now + ttlSeconds * 1000 };
    this.access.set(token, at);
    this.refresh.set(refreshToken, { token: refreshToken, clientId, userId, scopes: [...scopes], lastUsedAt: now, used: false });
    return { access: at, refreshToken, expiresIn: ttlSeconds };
  }

  /** The live access token, or why it is not one. */
  check(token: string): AccessToken | 'invalid' | 'expired' {
    const at = this.access.get(token);
    if (!at) return 'invalid';
    if (Date.now() >= at.expiresAt) return 'expired';
    return at;
  }

  newDeviceCode(clientId: string, scopes: string[], expiresIn: number): DeviceCode {
    let userCode: string;
    do userCode = randomFrom(USER_CODE_LETTERS, 8);
    while (this.byUserCode.has(userCode));
    const now = Date.now();
    const dc: DeviceCode = {
      deviceCode: randomFrom(ALNUM + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 40),
      userCode,
      clientId,
      scopes,
      createdAt: now,
      expiresAt: now + expiresIn * 1000,
      status: 'pending',
      userId: null,
      lastPollAt: 0,
      timer: null,
    };
    this.devices.set(dc.deviceCode, dc);
    this.byUserCode.set(userCode, dc);
    return dc;
  }

  /** The named code, or the most recent pending one. */
  findDevice(userCode?: string): DeviceCode | undefined {
    if (userCode) return this.byUserCode.get(userCode.toUpperCase().replace(/[^A-Z]/g, ''));
    let latest: DeviceCode | undefined;
    for (const d of this.devices.values()) {
      if (d.status === 'pending' && Date.now() < d.expiresAt && (!latest || d.createdAt >= latest.createdAt)) latest = d;
    }
    return latest;
  }

  clear(): void {
    for (const d of this.devices.values()) if (d.timer) clearTimeout(d.timer);
    this.access.clear();
    this.refresh.clear();
    this.devices.clear();
    this.byUserCode.clear();
  }
}
