// Stand-in until the full Statistics screen is built on this foundation.
import { PageHeader } from '../components/widgets.jsx';

export function StatisticsScreen() {
  return (
    <div className="page">
      <PageHeader title="Statistics" />
    </div>
  );
}
