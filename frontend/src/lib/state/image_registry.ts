// image_registry.ts — which game ids belong to which player rows, remembered for the whole run
// so that pages whose rows lack a uid (Analysis by row address, Growth by identity) can still
// show faces. Both maps only grow. Fed with the rows of every Players search and refresh.
import { isImageId } from '$lib/images';

export interface RegistryRow {
  addr?: string | number | null;
  uid?: number | null;
  club_uid?: number | null;
  first_name?: string | null;
  last_name?: string | null;
  birth?: string | null;
}

export class ImageRegistry {
  #byAddr = new Map<string, { uid: number | null; club_uid: number | null }>();
  #byIdentity = new Map<string, number>();

  remember(rows: readonly RegistryRow[]): void {
    for (const row of rows) {
      const uid = isImageId(row.uid) ? row.uid : null;
      const club = isImageId(row.club_uid) ? row.club_uid : null;
      if (row.addr !== undefined && row.addr !== null && (uid !== null || club !== null)) {
        this.#byAddr.set(String(row.addr), { uid, club_uid: club });
      }
      if (uid !== null && row.first_name && row.last_name && row.birth) {
        this.#byIdentity.set(identityKey(row.first_name, row.last_name, row.birth), uid);
      }
    }
  }

  uidOfIdentity(first: string, last: string, birth: string): number | null {
    return this.#byIdentity.get(identityKey(first, last, birth)) ?? null;
  }

  uidOfAddr(addr: string | number): number | null {
    return this.#byAddr.get(String(addr))?.uid ?? null;
  }

  clubOfAddr(addr: string | number): number | null {
    return this.#byAddr.get(String(addr))?.club_uid ?? null;
  }
}

export function identityKey(first: string, last: string, birth: string): string {
  return `${first}|${last}|${birth}`;
}

// The one registry of the view.
export const imageRegistry = new ImageRegistry();
