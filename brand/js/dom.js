// The page's elements are found by id.
export const $ = (id) => document.getElementById(id);
