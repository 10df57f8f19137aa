import { describeAnswers } from './screenAnswers';

describeAnswers('light');
