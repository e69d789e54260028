// Stand-in until the full Home screen is built on this foundation.
import { PageHeader } from '../components/widgets.jsx';

export function HomeScreen() {
  return (
    <div className="page">
      <PageHeader title="Home" />
    </div>
  );
}
