export function App() {
  return <div className="app" data-testid="app-root">sorvin</div>;
}
