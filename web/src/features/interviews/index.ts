// The interviews feature as other features' screens and the app frame use it.
export { InterviewsSection } from './screens/InterviewsSection';
export { interviewJobs } from './jobs/interviewJobs';
