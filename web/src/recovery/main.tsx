import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../app/frame.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <main className="cv-screen">Corvane recovery</main>
  </StrictMode>,
);
