// Stand-in until the full Notifications screen is built on this foundation.
import { PageHeader } from '../components/widgets.jsx';

export function NotificationsScreen() {
  return (
    <div className="page">
      <PageHeader title="Notifications" />
    </div>
  );
}
