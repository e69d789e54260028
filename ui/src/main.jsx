import './immediate.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/index.css';
import './styles/account.css';
import { AppRoot, ErrorBoundary } from './AppRoot.jsx';
import { appStore } from './store.js';
import { watchConnectionSounds } from './sound.js';

const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('root element missing');

watchConnectionSounds(appStore);

createRoot(rootElement).render(
  <StrictMode>
    <ErrorBoundary>
      <AppRoot />
    </ErrorBoundary>
  </StrictMode>,
);
