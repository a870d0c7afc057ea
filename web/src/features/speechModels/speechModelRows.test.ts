// @vitest-environment node
// What the speech-model rows show for a readiness reply, and the reply
// forms the page accepts.
import { describe, expect, test } from 'vitest';
import { audioModelsStatusSchema } from './speechModelCommands';
import { audioModelsStatus } from './testing/statusFixture';
import { formatModelSize, speechModelRows, VOICE_ROW_DESCRIPTION } from './speechModelRows';

const status = audioModelsStatus;

describe('model sizes', () => {
  test.each([
    [661191684, '~661 MB'],
    [999_999_999, '~1000 MB'],
    [1_000_000_000, '~1.0 GB'],
    [1533774781 + 492243003, '~2.0 GB'],
    [9384, '~0 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatModelSize(bytes)).toBe(text));
});

describe('the rows', () => {
  test('the voice row offers Parakeet even when the small Whisper model is there', () => {
    const rows = speechModelRows(status({ whisper_small_en: true, voice_engine: 'whisper' }), false);
    expect(rows).toEqual([
      {
        key: 'voice',
        label: 'Dictation and voice notes',
        description: VOICE_ROW_DESCRIPTION,
        modelIds: ['parakeet-tdt-v2-int8'],
        ready: false,
        missingBytes: 661191684,
      },
    ]);
  });

  test('a ready voice model misses nothing', () => {
    const [voice] = speechModelRows(status({ parakeet: true, voice_ready: true }), false);
    expect(voice).toMatchObject({ ready: true, missingBytes: 0 });
  });

  test.each([
    [true, 'Transcribe recorded interviews and label who’s speaking.'],
    [false, 'Transcribe recorded interviews.'],
  ])('with the interview workspace on and diarization %s the interview row reads its description', (diarization, text) => {
    const reply = status({ diarization_supported: diarization });
    reply.models[2]!.ready = true;
    const rows = speechModelRows(reply, true);
    expect(rows[1]).toMatchObject({
      key: 'interviews',
      description: text,
      modelIds: ['whisper-medium-en', 'sortformer'],
      ready: false,
      missingBytes: 1533774781,
    });
  });
});

describe('the reply schema', () => {
  test('takes the native reply and refuses unknown roles and engines', () => {
    expect(audioModelsStatusSchema.safeParse(status()).success).toBe(true);
    expect(audioModelsStatusSchema.safeParse(status({ voice_engine: 'vosk' as never })).success).toBe(false);
    const reply = status();
    (reply.models[0] as { role: string }).role = 'music';
    expect(audioModelsStatusSchema.safeParse(reply).success).toBe(false);
  });
});
