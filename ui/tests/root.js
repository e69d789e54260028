// The root as the page's script renders it: strict mode, inside the error boundary.
import { createElement, StrictMode } from 'react';
import { render } from '@testing-library/react';
import { AppRoot, ErrorBoundary } from '../src/AppRoot.jsx';

export const renderRoot = () =>
  render(createElement(StrictMode, null, createElement(ErrorBoundary, null, createElement(AppRoot))));
