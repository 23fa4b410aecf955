import "./style.css";
import { on_page_loaded } from "./app";

document.addEventListener("DOMContentLoaded", on_page_loaded);
