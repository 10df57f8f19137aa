import { describeAnswers } from './screenAnswers';

describeAnswers('dark');
