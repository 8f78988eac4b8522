// Composition root of the page.
import './style.css';
import * as shell from './shell/index.js';

// The shell's interface is also offered as a global, for automation and the browser console.
window.__BRACKMOOR_SHELL__ = shell;

document.getElementById('app').textContent = 'Brackmoor';
