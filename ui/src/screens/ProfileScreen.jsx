// Stand-in until the full Profile screen is built on this foundation.
import { PageHeader } from '../components/widgets.jsx';

export function ProfileScreen() {
  return (
    <div className="page">
      <PageHeader title="Profile" />
    </div>
  );
}
