// Composition root of the page.
import './style.css';

document.getElementById('app').textContent = 'Brackmoor';
