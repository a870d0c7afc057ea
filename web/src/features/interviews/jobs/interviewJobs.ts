// The page's one interview job manager, made at start-up so the sweep of
// unreferenced audio runs before any interview job.
import { getDataDir } from '../../../data/dataFolder';
import { storage } from '../../../data/storage';
import type { Interview } from '../record/interviewTypes';
import { desktopAudioEngine } from './audioEngine';
import { InterviewJobManager } from './interviewJobManager';
import type { InterviewRepo } from './interviewPipeline';
import { desktopPipelineServices, extractionModelInstalled } from './pipelineServices';

const repository: InterviewRepo = {
  create: (fields) => storage.interviews.create(fields),
  get: async (id) => (await storage.interviews.get(id)) as Interview | null,
  update: (id, patch) => storage.interviews.update(id, patch),
  listForStudent: async (studentId) => (await storage.interviews.listForStudent(studentId)) as unknown as Interview[],
};

let manager: InterviewJobManager | null = null;

export function interviewJobs(): InterviewJobManager {
  manager ??= new InterviewJobManager({
    store: repository,
    audio: desktopAudioEngine(),
    dataDir: getDataDir,
    services: desktopPipelineServices,
    extractionModelInstalled,
  });
  return manager;
}

export const interviewRepository = repository;
