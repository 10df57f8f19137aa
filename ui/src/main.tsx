import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startPage } from './shell/routing';
import { PageView } from './views/PageView';
import './styles/index.css';

const view = startPage(document, window.location.search);
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <PageView view={view} />
  </StrictMode>,
);
