// The sharing feature's public entry: what other features use of it.

export { base64ToBytes, bytesToBase64, sha256Hex, sha256HexOfBytes } from './sealed';
export { generateSessionCode, joinWithCode, loadPassphrase, sessionCodeReference } from './sessionCode';
export { ImportSessionDialog, ShareSessionsDialog } from './SessionFileDialogs';
export { importNotice } from './sessionFileImport';
