// Stand-in until the full map screen is built on this foundation: the frame with the world drawing.
import worldUrl from '../assets/world.svg';

export function MapScreen() {
  return (
    <div className="page map-page">
      <div className="map-frame">
        <img className="map-image" src={worldUrl} alt="" draggable={false} />
      </div>
    </div>
  );
}
