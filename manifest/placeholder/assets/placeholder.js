// Stands in for the web front end until it is built: shows the version so a start can be checked by eye.
const root = document.getElementById('root');
const widget = window.location.hash.startsWith('#/widget');
if (widget) document.documentElement.classList.add('widget');
const api = window.__OREVANI__;
if (api) {
  api.invoke('get_app_version', {}).then(
    (v) => { root.textContent = widget ? 'Orevani' : `Orevani ${v}`; },
    (e) => { root.textContent = String(e); },
  );
} else {
  root.textContent = 'Orevani';
}
