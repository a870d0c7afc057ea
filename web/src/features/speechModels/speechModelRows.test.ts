// @vitest-environment node
// What the speech-model rows show for a readiness reply, and the reply
// forms the page accepts.
import { describe, expect, test } from 'vitest';
import { audioModelsStatusSchema, type AudioModelsStatus } from './speechModelCommands';
import { audioModelsStatus } from './testing/statusFixture';
import { formatModelSize, speechModelRows, VOICE_ROW_DESCRIPTION } from './speechModelRows';

const status = audioModelsStatus;

/** The reply of a build whose engine runs every model (macOS), with a download source. */
function everyModelRuns(changes: Partial<AudioModelsStatus> = {}): AudioModelsStatus {
  const reply = status({ voice_model_id: 'parakeet-tdt-v2-int8', diarization_supported: true, download_source: true, ...changes });
  reply.models = reply.models.map((m) => ({ ...m, available: true, unavailable_reason: null }));
  return reply;
}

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
  test('where every model runs, the voice row offers Parakeet even when the small Whisper model is there', () => {
    const rows = speechModelRows(everyModelRuns({ whisper_small_en: true, voice_engine: 'whisper' }), false);
    expect(rows).toEqual([
      {
        key: 'voice',
        label: 'Dictation and voice notes',
        description: VOICE_ROW_DESCRIPTION,
        modelIds: ['parakeet-tdt-v2-int8'],
        ready: false,
        missingBytes: 661191684,
        available: true,
        byHand: false,
      },
    ]);
  });

  test('on this computer the voice row offers Whisper Small.en and the ONNX models are listed as not available', () => {
    const rows = speechModelRows(status(), false);
    expect(rows.map((r) => [r.key, r.modelIds, r.available, r.byHand, r.missingBytes])).toEqual([
      ['voice', ['whisper-small-en'], true, true, 487614201],
      ['unavailable:sortformer', ['sortformer'], false, true, 0],
      ['unavailable:parakeet-tdt-v2-int8', ['parakeet-tdt-v2-int8'], false, true, 0],
    ]);
    expect(rows[1]!.description).toMatch(/^Corvane's speech engine on this computer runs Whisper models only/);
  });

  test('a ready voice model misses nothing', () => {
    const [voice] = speechModelRows(status({ whisper_small_en: true, voice_ready: true }), false);
    expect(voice).toMatchObject({ ready: true, missingBytes: 0 });
  });

  test.each([
    [true, 'Transcribe recorded interviews and label who’s speaking.'],
    [false, 'Transcribe recorded interviews.'],
  ])('with the interview workspace on and diarization %s the interview row reads its description', (diarization, text) => {
    const reply = everyModelRuns({ diarization_supported: diarization });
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

  test('on this computer the interview row needs Whisper Medium.en alone', () => {
    const rows = speechModelRows(status(), true);
    expect(rows[1]).toMatchObject({ key: 'interviews', description: 'Transcribe recorded interviews.', modelIds: ['whisper-medium-en'], missingBytes: 1533774781 });
    const ready = status({ whisper: true, long_form_ready: true });
    ready.models[0]!.ready = true;
    expect(speechModelRows(ready, true)[1]).toMatchObject({ key: 'interviews', ready: true, missingBytes: 0 });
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
