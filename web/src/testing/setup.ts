import { configure } from '@testing-library/react';

// Tests run beside other builds on a busy machine: waiting for the UI gets
// generous time, and a test still ends as soon as its condition holds.
configure({ asyncUtilTimeout: 10_000 });
