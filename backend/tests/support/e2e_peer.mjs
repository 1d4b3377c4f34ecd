// An independent second party for the end-to-end cipher tests, written against Node's built-in
// crypto only. It makes its own X25519 key pair, derives the session key with HKDF-SHA256 and
// seals/opens AES-256-GCM envelopes exactly as an agent must.
//
// Line protocol on stdin/stdout, hex for all bytes:
//   start                    -> "pub <own public key>"
//   peer <public key>        -> "ok" or "fail <reason>"
//   seal <counter> <plain>   -> "env <envelope>"    (counter as a decimal 64-bit number)
//   open <envelope>          -> "plain <plaintext>" or "fail <reason>"
import crypto from 'node:crypto';
import readline from 'node:readline';

const SALT = Buffer.from('harbormist-kv2-q8', 'ascii');
const INFO = Buffer.from('aes-256-gcm', 'ascii');
const SPKI_X25519_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

const { privateKey, publicKey } = crypto.generateKeyPairSync('x25519');
const ownPublic = publicKey.export({ format: 'der', type: 'spki' }).subarray(SPKI_X25519_PREFIX.length);
let sessionKey = null;

function nonceFor(counter) {
  const nonce = Buffer.alloc(12);
  nonce.writeBigUInt64LE(counter, 4);
  return nonce;
}

function derive(peerHex) {
  const peer = Buffer.from(peerHex, 'hex');
  if (peer.length !== 32) return 'fail peer key length';
  const peerKey = crypto.createPublicKey({
    key: Buffer.concat([SPKI_X25519_PREFIX, peer]), format: 'der', type: 'spki',
  });
  const secret = crypto.diffieHellman({ privateKey, publicKey: peerKey });
  if (secret.every((b) => b === 0)) return 'fail all-zero secret';
  sessionKey = Buffer.from(crypto.hkdfSync('sha256', secret, SALT, INFO, 32));
  return 'ok';
}

function seal(counterText, plainHex) {
  const nonce = nonceFor(BigInt(counterText));
  const cipher = crypto.createCipheriv('aes-256-gcm', sessionKey, nonce);
  const body = Buffer.concat([cipher.update(Buffer.from(plainHex, 'hex')), cipher.final()]);
  return 'env ' + Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('hex');
}

function open(envelopeHex) {
  const envelope = Buffer.from(envelopeHex, 'hex');
  if (envelope.length < 28) return 'fail short';
  const decipher = crypto.createDecipheriv('aes-256-gcm', sessionKey, envelope.subarray(0, 12));
  decipher.setAuthTag(envelope.subarray(envelope.length - 16));
  try {
    const plain = Buffer.concat([decipher.update(envelope.subarray(12, envelope.length - 16)),
                                 decipher.final()]);
    return 'plain ' + plain.toString('hex');
  } catch (error) {
    return 'fail ' + error.message;
  }
}

const lines = readline.createInterface({ input: process.stdin, terminal: false });
for await (const line of lines) {
  const [command, ...args] = line.trim().split(' ');
  let answer;
  try {
    if (command === 'start') answer = 'pub ' + ownPublic.toString('hex');
    else if (command === 'peer') answer = derive(args[0] ?? '');
    else if (!sessionKey) answer = 'fail no session key';
    else if (command === 'seal') answer = seal(args[0], args[1] ?? '');
    else if (command === 'open') answer = open(args[0] ?? '');
    else answer = 'fail unknown command';
  } catch (error) {
    answer = 'fail ' + error.message;
  }
  process.stdout.write(answer + '\n');
}
