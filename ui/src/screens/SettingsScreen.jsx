// Stand-in until the full Settings screen is built on this foundation.
import { PageHeader } from '../components/widgets.jsx';

export function SettingsScreen() {
  return (
    <div className="page">
      <PageHeader title="Settings" />
    </div>
  );
}
