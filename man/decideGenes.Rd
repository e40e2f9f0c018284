\name{decideGenes}
\alias{decideGenes}
\alias{decideTests.mirelta}
\title{Genes Called Up, Down or Not at a Bayesian FDR}
\description{
  Per gene, -1, 0 or 1 in the manner of limma's \code{decideTests}: the
  genes of the top list whose Bayesian FDR is at most \code{fdr} are called
  up (1) or down (-1) by the direction of their shift, the others 0. With
  \pkg{limma} loaded, \code{decideTests(fit)} gives the same as limma's
  \code{TestResults}.
}
\usage{
decideGenes(fit, fdr = 0.05)

\method{decideTests}{mirelta}(object, fdr = 0.05, ...)
}
\arguments{
  \item{fit, object}{a fit from \code{\link{mirelta}}.}
  \item{fdr}{the Bayesian FDR of the list of called genes, a number from 0
    to 1.}
  \item{\dots}{not used.}
}
\details{
  The called genes are the top list of \code{\link{topGenes}} within
  \code{fdr}. Their direction is the sign of the model's posterior mean
  shift when the fit has the model's estimates, else of the observed
  \code{logFC}. A gene without a probability is \code{NA}.
}
\value{
  \code{decideGenes}: an integer vector named by gene, in data order.
  \code{decideTests}: a \code{TestResults} matrix of one column, named
  comparison-reference, which limma's \code{summary} counts as
  \code{Down}, \code{NotSig} and \code{Up}.
}
\seealso{\code{\link{topGenes}}, \code{\link{mirelta}}}
\examples{
set.seed(3)
x <- matrix(rnorm(300 * 4), 300)
y <- matrix(rnorm(300 * 4), 300)
y[1:8, ] <- y[1:8, ] + c(-3, 3)
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
table(decideGenes(fit))
}
\keyword{models}
